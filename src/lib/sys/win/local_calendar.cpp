#include "local_time.h"

std::tm local_calendar(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}
