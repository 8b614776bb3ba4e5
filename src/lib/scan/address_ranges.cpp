#include "scan/address_ranges.h"

#include <algorithm>
#include <charconv>

#include "utf8.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view strip(std::string_view text) {
  while (!text.empty() && (is_blank(text.front()) || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (is_blank(text.back()) || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

std::string line_prefix(std::size_t line) {
  return "第" + std::to_string(line) + "行：";
}

bool unscannable(Ipv4 address) {
  const unsigned top = address >> 24;
  return top == 0 || top == 127 || top >= 224;
}

std::string too_large_text(std::string_view range, std::uint64_t count) {
  return "地址范围“" + std::string(range) + "”过大（" + std::to_string(count) + "个地址，最多" +
         std::to_string(MAX_RANGE_ADDRESSES) + "个，即一个/16网段）";
}

// The range of one field: nullopt and `problem` when it is not one.
std::optional<std::pair<Ipv4, Ipv4>> parse_range(std::string_view field, std::string& problem,
                                                 bool& too_large) {
  const std::string quoted = "“" + std::string(field) + "”";
  if (const auto slash = field.find('/'); slash != std::string_view::npos) {
    const auto network = parse_ipv4(field.substr(0, slash));
    const std::string_view digits = field.substr(slash + 1);
    int prefix = -1;
    const bool number =
        !digits.empty() && digits.size() <= 2 &&
        std::from_chars(digits.data(), digits.data() + digits.size(), prefix).ec == std::errc{} &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!network || !number || prefix < 0 || prefix > 32) {
      problem = "无法识别的网段" + quoted;
      return std::nullopt;
    }
    const std::uint64_t count = std::uint64_t{1} << (32 - prefix);
    if (count > MAX_RANGE_ADDRESSES) {
      problem = too_large_text(field, count);
      too_large = true;
      return std::nullopt;
    }
    const Ipv4 mask = prefix == 0 ? 0 : ~Ipv4{0} << (32 - prefix);
    Ipv4 first = *network & mask;
    Ipv4 last = first | ~mask;
    if (prefix <= 30) {
      ++first;  // the network's own address
      --last;   // and its broadcast address
    }
    return std::pair{first, last};
  }
  if (const auto dash = field.find('-'); dash != std::string_view::npos) {
    const auto first = parse_ipv4(strip(field.substr(0, dash)));
    const auto last = parse_ipv4(strip(field.substr(dash + 1)));
    if (!first || !last) {
      problem = "无法识别的地址范围" + quoted;
      return std::nullopt;
    }
    if (*first > *last) {
      problem = "地址范围" + quoted + "的起始地址大于结束地址";
      return std::nullopt;
    }
    const std::uint64_t count = std::uint64_t{*last} - *first + 1;
    if (count > MAX_RANGE_ADDRESSES) {
      problem = too_large_text(field, count);
      too_large = true;
      return std::nullopt;
    }
    return std::pair{*first, *last};
  }
  const auto address = parse_ipv4(field);
  if (!address) {
    problem = "无法识别的地址" + quoted;
    return std::nullopt;
  }
  return std::pair{*address, *address};
}

// The range and the school of a line: the range ends at the first comma, else at the
// first blank (a stretch may have blanks around its "-").
std::pair<std::string, std::string_view> split_line(std::string_view line) {
  if (const auto comma = line.find(','); comma != std::string_view::npos)
    return {std::string(strip(line.substr(0, comma))), strip(line.substr(comma + 1))};
  const auto token = [](std::string_view& rest) {
    const auto end = rest.find_first_of(" \t");
    const std::string_view word = rest.substr(0, end);
    rest = strip(end == std::string_view::npos ? std::string_view{} : rest.substr(end));
    return word;
  };
  std::string_view rest = line;
  std::string field(token(rest));
  if (field.ends_with('-') && !rest.empty()) {
    field += token(rest);
  } else if (rest.starts_with('-')) {
    rest = strip(rest.substr(1));
    field += "-";
    field += token(rest);
  }
  return {field, rest};
}

}  // namespace

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  Ipv4 address = 0;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.')
        return std::nullopt;
      ++at;
    }
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 4)
      ++end;
    const std::size_t digits = end - at;
    if (digits == 0 || digits > 3 || (digits > 1 && text[at] == '0'))
      return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data() + at, text.data() + end, value);
    if (value > 255)
      return std::nullopt;
    address = (address << 8) | value;
    at = end;
  }
  if (at != text.size())
    return std::nullopt;
  return address;
}

std::string format_ipv4(Ipv4 address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

AddressRanges parse_address_ranges(std::string_view text) {
  AddressRanges result;
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (const auto comment = line.find('#'); comment != std::string_view::npos)
      line = line.substr(0, comment);
    line = strip(line);
    if (line.empty())
      continue;
    AddressRangeProblem problem{line_number, line_prefix(line_number), false};
    if (!utf8::is_valid(line)) {
      problem.text += "不是有效的UTF-8文本";
      result.problems.push_back(std::move(problem));
      continue;
    }
    const auto [field, school] = split_line(line);
    std::string why;
    bool too_large = false;
    auto range = parse_range(field, why, too_large);
    if (range && (school.starts_with('/') || school.starts_with('-'))) {
      // "10.20.0.0 /22": a range with a blank in it, not a school called "/22"
      why = "无法识别的地址范围“" + std::string(line) + "”";
      range.reset();
    }
    if (!range) {
      problem.text += why;
      problem.too_large = too_large;
      result.problems.push_back(std::move(problem));
      continue;
    }
    // a range is at most a /16, so one that starts and ends outside 127/8 misses it
    if (unscannable(range->first) || unscannable(range->second)) {
      problem.text += "“" + std::string(field) + "”含有不能扫描的地址（本机回环、组播或保留地址）";
      result.problems.push_back(std::move(problem));
      continue;
    }
    result.ranges.push_back(
        AddressRange{range->first, range->second, utf8::trimmed_space(school), field, line_number});
  }
  return result;
}

std::vector<std::pair<Ipv4, Ipv4>> AddressRanges::blocks() const {
  std::vector<std::pair<Ipv4, Ipv4>> sorted;
  sorted.reserve(ranges.size());
  for (const auto& range : ranges)
    sorted.emplace_back(range.first, range.last);
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::pair<Ipv4, Ipv4>> merged;
  for (const auto& block : sorted) {
    if (!merged.empty() && std::uint64_t{block.first} <= std::uint64_t{merged.back().second} + 1) {
      merged.back().second = std::max(merged.back().second, block.second);
    } else {
      merged.push_back(block);
    }
  }
  return merged;
}

std::uint64_t AddressRanges::address_count() const {
  std::uint64_t count = 0;
  for (const auto& [first, last] : blocks())
    count += std::uint64_t{last} - first + 1;
  return count;
}

const AddressRange* AddressRanges::find(Ipv4 address) const {
  for (const auto& range : ranges) {
    if (address >= range.first && address <= range.last)
      return &range;
  }
  return nullptr;
}

std::string format_address_ranges(const std::vector<AddressRange>& ranges) {
  std::string text;
  for (const auto& range : ranges) {
    text += range.text;
    // a school whose name holds a comma follows one: a line's first comma ends its range
    if (!range.school.empty())
      text += (range.school.find(',') != std::string::npos ? ", " : " ") + range.school;
    text += "\n";
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> range_texts_by_school(
    const std::vector<AddressRange>& ranges) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& range : ranges) {
    if (range.school.empty())
      continue;
    auto found = std::find_if(texts.begin(), texts.end(),
                              [&](const auto& text) { return text.first == range.school; });
    if (found == texts.end()) {
      texts.emplace_back(range.school, "");
      found = texts.end() - 1;
    }
    found->second += format_address_ranges({range});
  }
  return texts;
}
