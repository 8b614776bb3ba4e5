/*
 * Finds the package name and the version in Android's binary XML. parse_binary_manifest() walks
 * the document's chunks in order and keeps the string pool and the resource map until the first
 * start element, from which manifest_of() builds the result. Both must come before that element to
 * be of use, since its names and texts are only indices into them. Offsets and lengths from the
 * input go through Bytes, so damaged data ends in a ManifestError instead of a read past the end.
 */
#include "binary_xml.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "utf8.h"

namespace {

// Chunk types and value types of Android's resource format (ResourceTypes.h).
constexpr std::uint16_t STRING_POOL = 0x0001;
constexpr std::uint16_t XML = 0x0003;
constexpr std::uint16_t XML_START_ELEMENT = 0x0102;
constexpr std::uint16_t XML_RESOURCE_MAP = 0x0180;
constexpr std::uint32_t UTF8_POOL = 1u << 8;
// Stands where a string index would, for "none": no namespace, or no text as written.
constexpr std::uint32_t NO_INDEX = 0xffffffff;
constexpr std::uint8_t TYPE_STRING = 0x03;
constexpr std::uint8_t TYPE_INT_DEC = 0x10;
constexpr std::uint8_t TYPE_INT_HEX = 0x11;

// The framework's attribute identifiers, which name the attributes whatever their
// strings say (shrinkers rename the strings, never the identifiers).
constexpr std::uint32_t ATTR_VERSION_CODE = 0x0101021b;
constexpr std::uint32_t ATTR_VERSION_NAME = 0x0101021c;
constexpr std::uint32_t ATTR_VERSION_CODE_MAJOR = 0x01010576;

[[noreturn]] void fail(const std::string& what) {
  throw ManifestError("AndroidManifest.xml无效：" + what);
}

// A bounded view of the bytes: every read names the offset it needs and fails past the end.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : _data(data) {}
  std::size_t size() const { return _data.size(); }
  std::uint8_t u8(std::size_t at) const {
    need(at, 1);
    return static_cast<std::uint8_t>(_data[at]);
  }
  std::uint16_t u16(std::size_t at) const {
    need(at, 2);
    // Put together byte by byte, low byte first, so neither the host's byte order nor alignment
    // matters.
    return static_cast<std::uint16_t>(u8(at) | (u8(at + 1) << 8));
  }
  std::uint32_t u32(std::size_t at) const {
    need(at, 4);
    return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
  }
  std::string_view slice(std::size_t at, std::size_t length) const {
    need(at, length);
    return _data.substr(at, length);
  }
  Bytes sub(std::size_t at, std::size_t length) const { return Bytes(slice(at, length)); }

 private:
  void need(std::size_t at, std::size_t length) const {
    // Written as a subtraction because at + length could wrap around; the first test keeps the
    // subtraction itself from wrapping.
    if (at > _data.size() || length > _data.size() - at)
      fail("数据在第" + std::to_string(at) + "字节处截断");
  }
  std::string_view _data;
};

struct Chunk {
  std::uint16_t type;
  std::uint16_t header_size;
  Bytes bytes;  // the whole chunk, its header included
};

// The chunk at `at` of `within`, checked to lie inside it.
Chunk chunk_at(const Bytes& within, std::size_t at) {
  const std::uint16_t type = within.u16(at);
  const std::uint16_t header_size = within.u16(at + 2);
  const std::uint32_t size = within.u32(at + 4);
  // The 8 bytes are the three fields just read. As no chunk is smaller than that, a walk from
  // chunk to chunk always moves forward.
  if (header_size < 8 || size < header_size || size > within.size() - at)
    fail("第" + std::to_string(at) + "字节处的块大小有误");
  return {type, header_size, within.sub(at, size)};
}

// The string pool: strings decoded when asked for, each checked against the pool.
class StringPool {
 public:
  StringPool() = default;
  explicit StringPool(const Chunk& chunk) : _bytes(chunk.bytes) {
    if (chunk.header_size < 28)
      fail("字符串池的头部过短");
    const Bytes& bytes = chunk.bytes;
    _count = bytes.u32(8);
    _utf8 = (bytes.u32(16) & UTF8_POOL) != 0;
    _strings_start = bytes.u32(20);
    _offsets = chunk.header_size;
    // The table of 4-byte offsets must fit behind the header. Dividing avoids an overflow of 4 *
    // _count, and the limit also keeps 4 * index within 32 bits in at() and is().
    if (_count > (bytes.size() - _offsets) / 4)
      fail("字符串池的字符串数过大");
    if (_strings_start > bytes.size())
      fail("字符串池的字符串起点越界");
  }

  bool present() const { return _bytes.has_value(); }

  std::string at(std::uint32_t index) const {
    if (!_bytes || index >= _count)
      fail("字符串索引" + std::to_string(index) + "越界");
    const Bytes& bytes = *_bytes;
    // An entry of the table counts from _strings_start, which itself counts from the start of the
    // chunk.
    const std::size_t start = std::size_t{_strings_start} + bytes.u32(_offsets + 4 * index);
    if (start > bytes.size())
      fail("字符串" + std::to_string(index) + "越界");
    return _utf8 ? utf8_string(bytes, start) : utf16_string(bytes, start);
  }

  // Whether string `index` is the ASCII `key`, deciding by its length before decoding it.
  bool is(std::uint32_t index, std::string_view key) const {
    // An index outside the pool is simply no match here, while at() throws: the question is put to
    // attributes that may be of no interest.
    if (!_bytes || index >= _count)
      return false;
    const Bytes& bytes = *_bytes;
    const std::size_t start = std::size_t{_strings_start} + bytes.u32(_offsets + 4 * index);
    if (start > bytes.size() || bytes.size() - start < 2)
      return false;
    // a long string's length takes two units, with the top bit set in the first
    const std::size_t length =
        _utf8 ? (bytes.u8(start) & 0x80 ? 0x8000 : bytes.u8(start + 1)) : bytes.u16(start);
    // The long forms give 0x8000 or more, above the length of any key asked for, so a long string
    // is never decoded just to be compared.
    return length == key.size() && at(index) == key;
  }

 private:
  static std::string utf8_string(const Bytes& bytes, std::size_t at) {
    // the length in UTF-16 units, then in bytes, each in one or two bytes
    auto length = [&](std::size_t& pos) {
      std::size_t value = bytes.u8(pos++);
      // The bytes 0x81 0x05 give (1 << 8) | 5 = 261; without the top bit the first byte is the
      // whole length.
      if (value & 0x80)
        value = ((value & 0x7f) << 8) | bytes.u8(pos++);
      return value;
    };
    std::size_t pos = at;
    // The length in UTF-16 units is read only to step over it; the one in bytes bounds the slice.
    length(pos);
    const std::size_t size = length(pos);
    const std::string_view raw = bytes.slice(pos, size);
    std::string text;
    for (std::size_t i = 0; i < raw.size();)
      utf8::append(text, utf8::decode(raw, i));
    return text;
  }

  static std::string utf16_string(const Bytes& bytes, std::size_t at) {
    std::size_t pos = at;
    std::size_t units = bytes.u16(pos);
    pos += 2;
    if (units & 0x8000) {
      // The units 0x8001 0x0002 give (1 << 16) | 2 = 65538.
      units = ((units & 0x7fff) << 16) | bytes.u16(pos);
      pos += 2;
    }
    // Checked before the loop, so that a false length of up to 2^31 - 1 units fails at once and
    // not after a long text has been built.
    bytes.slice(pos, units * 2);  // the whole string lies inside the pool
    std::string text;
    for (std::size_t i = 0; i < units; ++i) {
      char32_t unit = bytes.u16(pos + 2 * i);
      if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < units) {
        const char32_t low = bytes.u16(pos + 2 * (i + 1));
        if (low >= 0xdc00 && low < 0xe000) {
          // The pair d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
          unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
          ++i;
        }
      }
      if (unit >= 0xd800 && unit < 0xe000)
        unit = utf8::REPLACEMENT;  // a lone surrogate
      utf8::append(text, unit);
    }
    return text;
  }

  // Empty until a pool chunk was seen; present() rests on this.
  std::optional<Bytes> _bytes;
  std::uint32_t _count = 0;
  bool _utf8 = false;
  std::uint32_t _strings_start = 0;
  std::size_t _offsets = 0;
};

std::int64_t integer_text(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  // std::from_chars knows no "0x", so the prefix is skipped by hand: "0x1F" gives 31.
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const char* begin = text.data() + (hex ? 2 : 0);
  const auto [stop, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
  // The number must fill the whole text: "12a" stops early and fails, as does "0x" with nothing
  // behind it.
  if (error != std::errc() || stop != end || begin == end)
    fail("versionCode不是整数：" + text);
  return value;
}

// The <manifest> element's attributes.
PackageManifest manifest_of(const Chunk& element, const StringPool& strings,
                            const std::vector<std::uint32_t>& resource_ids) {
  if (element.header_size < 16)
    fail("元素的头部过短");
  const Bytes& bytes = element.bytes;
  const std::size_t ext = element.header_size;
  const std::uint32_t name = bytes.u32(ext + 4);
  if (strings.at(name) != "manifest")
    fail("根元素不是manifest而是" + strings.at(name));
  const std::uint16_t attributes_start = bytes.u16(ext + 8);
  const std::uint16_t attribute_size = bytes.u16(ext + 10);
  const std::uint16_t attribute_count = bytes.u16(ext + 12);
  // The fields read below end at byte 20. A larger size is accepted and serves as the stride, its
  // extra bytes unread.
  if (attribute_size < 20)
    fail("属性大小有误");
  // The attributes' values are only noted here and read once at the end: a hostile
  // element may repeat an attribute many times over a long string.
  struct Value {
    std::uint32_t raw;
    std::uint8_t type;
    std::uint32_t data;
  };
  std::optional<Value> package, code, major, version_name;
  for (std::size_t i = 0; i < attribute_count; ++i) {
    // The start counts from the end of the header: with a header of 16, a start of 20 and a size
    // of 20, the third attribute lies at 16 + 20 + 2 * 20 = 76.
    const std::size_t at = ext + attributes_start + i * std::size_t{attribute_size};
    const Bytes attribute = bytes.sub(at, attribute_size);
    const std::uint32_t ns = attribute.u32(0);
    const std::uint32_t attribute_name = attribute.u32(4);
    const Value value{attribute.u32(8), attribute.u8(15), attribute.u32(16)};
    // Entry n of the resource map is the identifier of string n; a name beyond the map has none,
    // which is 0 here.
    const std::uint32_t id =
        attribute_name < resource_ids.size() ? resource_ids[attribute_name] : 0;
    // without an identifier (no resource map) the names count, in the android namespace
    // for the version attributes
    const auto named = [&](std::string_view key, bool android) {
      // Any namespace passes for the android one: only its presence is looked at, not its text.
      return id == 0 && (ns != NO_INDEX) == android && strings.is(attribute_name, key);
    };
    if (named("package", false)) {
      package = value;
    } else if (id == ATTR_VERSION_CODE || named("versionCode", true)) {
      // When an attribute is repeated, the last one counts.
      code = value;
    } else if (id == ATTR_VERSION_CODE_MAJOR || named("versionCodeMajor", true)) {
      major = value;
    } else if (id == ATTR_VERSION_NAME || named("versionName", true)) {
      version_name = value;
    }
  }
  const auto text = [&](const Value& value) -> std::optional<std::string> {
    // The text as written comes first, then a typed string. Anything else, such as a reference to
    // a resource, has no text: the version name then stays empty, while package and versionCode
    // fail.
    if (value.raw != NO_INDEX)
      return strings.at(value.raw);
    if (value.type == TYPE_STRING)
      return strings.at(value.data);
    return std::nullopt;
  };
  const auto integer = [&](const Value& value) -> std::int64_t {
    if (value.type == TYPE_INT_DEC || value.type == TYPE_INT_HEX)
      return value.data;
    if (const auto written = text(value))
      return integer_text(*written);
    fail("versionCode不是整数而引用了资源");
  };
  PackageManifest manifest;
  if (package)
    manifest.package = text(*package).value_or("");
  if (manifest.package.empty())
    fail("没有package");
  if (version_name)
    manifest.version_name = text(*version_name).value_or("");
  // Each part is cut to 32 bits so that the low one cannot spill into the high one; a missing part
  // is 0. Major 1 and code 5 give (1 << 32) | 5 = 4294967301.
  const std::uint64_t low = code ? static_cast<std::uint32_t>(integer(*code)) : 0;
  const std::uint64_t high = major ? static_cast<std::uint32_t>(integer(*major)) : 0;
  manifest.version_code = static_cast<std::int64_t>((high << 32) | low);
  return manifest;
}

}  // namespace

PackageManifest parse_binary_manifest(std::string_view xml) {
  const Bytes all(xml);
  const Chunk document = chunk_at(all, 0);
  if (document.type != XML)
    fail("不是二进制XML");
  StringPool strings;
  std::vector<std::uint32_t> resource_ids;
  for (std::size_t at = document.header_size; at < document.bytes.size();) {
    const Chunk chunk = chunk_at(document.bytes, at);
    // Only the first pool counts; a later one is passed over like a chunk of unknown type.
    if (chunk.type == STRING_POOL && !strings.present()) {
      strings = StringPool(chunk);
    } else if (chunk.type == XML_RESOURCE_MAP) {
      // chunk_at() made sure that the size is not below the header's, so this cannot wrap.
      const std::size_t count = (chunk.bytes.size() - chunk.header_size) / 4;
      resource_ids.resize(count);
      for (std::size_t i = 0; i < count; ++i)
        resource_ids[i] = chunk.bytes.u32(chunk.header_size + 4 * i);
    } else if (chunk.type == XML_START_ELEMENT) {
      // The first element must be the manifest, which manifest_of() checks; what follows it is
      // never read.
      return manifest_of(chunk, strings, resource_ids);
    }
    at += chunk.bytes.size();
  }
  fail("没有manifest元素");
}
