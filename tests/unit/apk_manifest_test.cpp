#include "lib/apk/apk_manifest.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <fstream>

#include "support/apk_maker.h"
#include "support/temp_dir.h"

namespace {

// aapt prints an absent versionCode as '' where Android reads 0.
std::int64_t aapt_code(const std::string& text) {
  return text.empty() ? 0 : std::stoll(text);
}

TEST(ApkManifestTest, ReadsWhatAaptReads) {
  const std::vector<ApkSpec> cases = {
      {.package = "ved.adado.diravidi", .version_code = "42", .version_name = "2.3.1"},
      {.package = "zor.azevi.classboard",
       .version_code = "2147483647",
       .version_name = "5.0-校园 测试版"},
      {.package = "a.b", .version_code = "0x10"},
      {.package = "com.example.nothing"},
      {.package = "net.kestrum.qvbs", .version_code = "7", .version_name = "1.0.7", .aapt2 = true},
      {.package = "zor.azevi.plavet",
       .version_code = "310",
       .version_name = "3.1 \"beta\" & <rc>",
       .filler = 8 << 20},
      {.package = "zor.azevi.gorrin",
       .version_code = "5",
       .version_name = "emoji 😀 name",
       .aapt2 = true},
  };
  TempDir dir;
  for (const auto& spec : cases) {
    SCOPED_TRACE(spec.package);
    const auto apk = dir / (spec.package + ".apk");
    make_apk(spec, apk);
    const auto peer = aapt_badging(apk);
    const PackageManifest from_file = read_apk_manifest(apk);
    EXPECT_EQ(from_file.package, peer.at("name"));
    EXPECT_EQ(from_file.version_code, aapt_code(peer.at("versionCode")));
    EXPECT_EQ(from_file.version_name, peer.at("versionName"));
    const PackageManifest from_memory = read_apk_manifest(read_file(apk), "x.apk");
    EXPECT_EQ(from_memory.package, from_file.package);
    EXPECT_EQ(from_memory.version_code, from_file.version_code);
    EXPECT_EQ(from_memory.version_name, from_file.version_name);
  }
}

TEST(ApkManifestTest, VersionCodeMajorIsTheHighWord) {
  // Android's long version code; aapt prints the low word alone
  TempDir dir;
  make_apk({.package = "a.b",
            .aapt2 = true,
            .extra = {"--version-code", "7", "--version-code-major", "3"}},
           dir / "a.apk");
  EXPECT_EQ(aapt_badging(dir / "a.apk").at("versionCode"), "7");
  EXPECT_EQ(read_apk_manifest(dir / "a.apk").version_code, (std::int64_t{3} << 32) | 7);
}

// A binary manifest written by hand: a <manifest> element with the given attributes, its
// strings in a UTF-8 or UTF-16 pool, with or without the resource map.
struct Attribute {
  bool android;  // in the android namespace
  std::string name;
  std::uint32_t id;    // the framework's attribute identifier (0: none)
  std::uint8_t type;   // 0x03 string, 0x10 decimal
  std::string text;    // a string value
  std::uint32_t data;  // an integer value
};

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

std::string handmade_manifest(const std::vector<Attribute>& attributes, bool utf8,
                              bool resource_map = true) {
  std::vector<std::string> strings;
  auto index = [&](const std::string& s) {
    for (std::size_t i = 0; i < strings.size(); ++i)
      if (strings[i] == s)
        return static_cast<std::uint32_t>(i);
    strings.push_back(s);
    return static_cast<std::uint32_t>(strings.size() - 1);
  };
  // names with identifiers first: the resource map covers the pool's first strings
  std::vector<std::uint32_t> ids;
  for (const auto& a : attributes)
    if (a.id) {
      index(a.name);
      ids.push_back(a.id);
    }
  for (const auto& a : attributes)
    index(a.name);
  const std::uint32_t android = index("android");
  const std::uint32_t uri = index("http://schemas.android.com/apk/res/android");
  const std::uint32_t manifest = index("manifest");
  for (const auto& a : attributes)
    if (a.type == 0x03)
      index(a.text);

  std::string data;
  std::vector<std::uint32_t> offsets;
  for (const auto& s : strings) {
    offsets.push_back(static_cast<std::uint32_t>(data.size()));
    if (utf8) {
      std::size_t units = 0;
      for (const unsigned char c : s)
        units += (c & 0xc0) != 0x80 ? ((c & 0xf8) == 0xf0 ? 2 : 1) : 0;
      data += static_cast<char>(units);
      data += static_cast<char>(s.size());
      data += s + '\0';
    } else {
      std::u16string wide;
      for (std::size_t i = 0; i < s.size();) {
        // ASCII and the BMP's two- and three-byte forms are enough for these tests
        const unsigned char c = s[i];
        char32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xe0) {
          cp = ((c & 0x0f) << 12) | ((s[i + 1] & 0x3f) << 6) | (s[i + 2] & 0x3f);
          n = 3;
        } else if (c >= 0xc0) {
          cp = ((c & 0x1f) << 6) | (s[i + 1] & 0x3f);
          n = 2;
        }
        wide += static_cast<char16_t>(cp);
        i += n;
      }
      put16(data, static_cast<std::uint32_t>(wide.size()));
      for (const char16_t u : wide)
        put16(data, u);
      put16(data, 0);
    }
  }
  while (data.size() % 4)
    data += '\0';
  std::string pool;
  put16(pool, 0x0001);
  put16(pool, 28);
  put32(pool, static_cast<std::uint32_t>(28 + 4 * strings.size() + data.size()));
  put32(pool, static_cast<std::uint32_t>(strings.size()));
  put32(pool, 0);
  put32(pool, utf8 ? 0x100 : 0);
  put32(pool, static_cast<std::uint32_t>(28 + 4 * strings.size()));
  put32(pool, 0);
  for (const auto o : offsets)
    put32(pool, o);
  pool += data;

  std::string map;
  if (resource_map && !ids.empty()) {
    put16(map, 0x0180);
    put16(map, 8);
    put32(map, static_cast<std::uint32_t>(8 + 4 * ids.size()));
    for (const auto id : ids)
      put32(map, id);
  }
  auto ns_node = [&](std::uint16_t type) {
    std::string node;
    put16(node, type);
    put16(node, 16);
    put32(node, 24);
    put32(node, 1);
    put32(node, 0xffffffff);
    put32(node, android);
    put32(node, uri);
    return node;
  };
  std::string element;
  put16(element, 0x0102);
  put16(element, 16);
  put32(element, static_cast<std::uint32_t>(36 + 20 * attributes.size()));
  put32(element, 1);
  put32(element, 0xffffffff);
  put32(element, 0xffffffff);
  put32(element, manifest);
  put16(element, 20);
  put16(element, 20);
  put16(element, static_cast<std::uint32_t>(attributes.size()));
  put16(element, 0);
  put16(element, 0);
  put16(element, 0);
  for (const auto& a : attributes) {
    put32(element, a.android ? uri : 0xffffffff);
    put32(element, index(a.name));
    put32(element, a.type == 0x03 ? index(a.text) : 0xffffffff);
    put16(element, 8);
    element += '\0';
    element += static_cast<char>(a.type);
    put32(element, a.type == 0x03 ? index(a.text) : a.data);
  }
  std::string end;
  put16(end, 0x0103);
  put16(end, 16);
  put32(end, 24);
  put32(end, 1);
  put32(end, 0xffffffff);
  put32(end, 0xffffffff);
  put32(end, manifest);

  const std::string body = pool + map + ns_node(0x0100) + element + end + ns_node(0x0101);
  std::string document;
  put16(document, 0x0003);
  put16(document, 8);
  put32(document, static_cast<std::uint32_t>(8 + body.size()));
  return document + body;
}

// A zip of the given entries, written by libzip (deflated unless `stored`).
void write_zip(const std::filesystem::path& path,
               const std::vector<std::pair<std::string, std::string>>& entries,
               bool stored = false) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t at = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    ASSERT_GE(at, 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(at),
                             stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

const std::vector<Attribute> USUAL = {
    {true, "versionCode", 0x0101021b, 0x10, "", 1234},
    {true, "versionName", 0x0101021c, 0x03, "4.5.6-学校", 0},
    {false, "package", 0, 0x03, "zor.azevi.tessil", 0},
};

TEST(ApkManifestTest, ReadsUtf8AndUtf16PoolsAsAaptDoes) {
  TempDir dir;
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "UTF-16");
    const auto apk = dir / "hand.apk";
    write_zip(apk, {{"AndroidManifest.xml", handmade_manifest(USUAL, utf8)}});
    const auto peer = aapt_badging(apk);
    EXPECT_EQ(peer.at("name"), "zor.azevi.tessil");
    const auto manifest = read_apk_manifest(apk);
    EXPECT_EQ(manifest.package, peer.at("name"));
    EXPECT_EQ(manifest.version_code, aapt_code(peer.at("versionCode")));
    EXPECT_EQ(manifest.version_name, peer.at("versionName"));
  }
}

TEST(ApkManifestTest, WithoutAResourceMapTheAndroidNamesCount) {
  // as Android's own light parser reads a package: by the attributes' names
  const auto manifest = parse_binary_manifest(handmade_manifest(USUAL, true, false));
  EXPECT_EQ(manifest.version_code, 1234);
  EXPECT_EQ(manifest.version_name, "4.5.6-学校");
}

// Every failure is a ManifestError naming the fault: never a crash, never a wrong answer.
void expect_refused(const std::string& bytes, const std::string& words) {
  try {
    const auto manifest = read_apk_manifest(bytes, "bad.apk");
    ADD_FAILURE() << "read " << manifest.package;
  } catch (const ManifestError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("无法读取安装包[bad.apk]："), std::string::npos) << what;
    EXPECT_NE(what.find(words), std::string::npos) << what;
  }
}

TEST(ApkManifestTest, BrokenAndHostilePackagesAreRefusedWithTheirFault) {
  TempDir dir;
  const std::string good = make_apk({.package = "a.b", .version_code = "3", .filler = 100000});
  expect_refused("not a zip at all", "Not a zip archive");
  expect_refused(good.substr(0, good.size() / 2), "Not a zip archive");
  expect_refused("", "");

  write_zip(dir / "none.apk", {{"classes.dex", "dex\n035"}});
  expect_refused(read_file(dir / "none.apk"), "其中没有AndroidManifest.xml");

  // a manifest that unpacks to 9 MiB from a few KiB is never unpacked
  write_zip(dir / "huge.apk", {{"AndroidManifest.xml", std::string(9 << 20, '\0')}});
  EXPECT_LT(std::filesystem::file_size(dir / "huge.apk"), 64u << 10);
  expect_refused(read_file(dir / "huge.apk"), "AndroidManifest.xml过大");

  // a stored manifest whose bytes no longer match the CRC the zip records
  write_zip(dir / "crc.apk", {{"AndroidManifest.xml", handmade_manifest(USUAL, true)}}, true);
  std::string damaged = read_file(dir / "crc.apk");
  const auto at = damaged.find("4.5.6");
  ASSERT_NE(at, std::string::npos);
  damaged[at] = '9';
  expect_refused(damaged, "已损坏");

  const std::string xml = handmade_manifest(USUAL, false);
  auto with = [&](std::size_t offset, std::uint32_t value) {
    std::string bytes = xml;
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
  };
  struct Broken {
    std::string bytes;
    std::string words;
  };
  const std::vector<Broken> broken = {
      {with(4, 0x7fffffff), "块大小有误"},         // the document claims more than there is
      {with(8 + 4, 0xfffffff0), "块大小有误"},     // the string pool too
      {with(8 + 8, 0x40000000), "字符串数过大"},   // more strings than the pool holds
      {with(8 + 20, 0x7ffffff0), "越界"},          // strings start past the pool
      {with(8 + 28 + 4 * 7, 0x7ffffff0), "越界"},  // the package (the 8th string) lies past it
      {with(0, 0x00080002), "不是二进制XML"},
      {std::string("\x03\x00\x08\x00\x08\x00\x00\x00", 8), "没有manifest元素"},
      {handmade_manifest({{true, "versionCode", 0x0101021b, 0x10, "", 1}}, true), "没有package"},
  };
  for (const auto& [bytes, words] : broken) {
    SCOPED_TRACE(words);
    write_zip(dir / "b.apk", {{"AndroidManifest.xml", bytes}});
    expect_refused(read_file(dir / "b.apk"), words);
  }
}

TEST(ApkManifestTest, EveryCutAndEveryDamagedByteGivesAnAnswerOrAnError) {
  const std::string xml = handmade_manifest(USUAL, false);
  std::size_t refused = 0;
  for (std::size_t length = 0; length < xml.size(); ++length) {
    try {
      parse_binary_manifest(xml.substr(0, length));
    } catch (const ManifestError&) {
      ++refused;
    }
  }
  EXPECT_EQ(refused, xml.size());  // the document names its whole size: every cut falls short
  for (std::size_t at = 0; at < xml.size(); ++at) {
    for (const unsigned char flip : {0x01, 0x80, 0xff}) {
      std::string bytes = xml;
      bytes[at] = static_cast<char>(bytes[at] ^ flip);
      try {
        parse_binary_manifest(bytes);
      } catch (const ManifestError&) {
      }
    }
  }
}

}  // namespace
