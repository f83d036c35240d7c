// A target with a fault on purpose: scripts/fuzz-regression replays
// fuzz/gate/overflow through it and must see it fail, so a fuzz run that would
// let undefined behaviour pass as a clean exit stops before it fuzzes anything.
// Only an input that names the fault reaches it, so the clean seed passes.
#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kTrigger = "overflow:";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.starts_with(kTrigger) || size < kTrigger.size() + sizeof(std::int32_t)) return 0;
  std::int32_t value = 0;
  std::memcpy(&value, data + kTrigger.size(), sizeof value);
  // A signed addition that overflows for every value above zero.
  volatile std::int32_t sum = value + INT32_MAX;
  static_cast<void>(sum);
  return 0;
}
