#pragma once

#include <string_view>

// The hardware makers the tool tells apart.
enum class Manufacturer { Unknown = 0, Hik = 1, DaHua = 2, ChuWo = 3 };

constexpr std::string_view to_string(Manufacturer maker) {
  switch (maker) {
    case Manufacturer::Hik:
      return "Hik";
    case Manufacturer::DaHua:
      return "DaHua";
    case Manufacturer::ChuWo:
      return "ChuWo";
    default:
      return "Unknown";
  }
}
