#pragma once
// The controller numbers that the program itself sends or writes: bank select before a
// program change, the RPN and NRPN parameter numbers and their data entry, local control.
#include <cstdint>

namespace controller {
constexpr std::uint8_t kBankSelectMsb = 0;
constexpr std::uint8_t kDataEntryMsb = 6;
constexpr std::uint8_t kBankSelectLsb = 32;
constexpr std::uint8_t kNrpnLsb = 98;
constexpr std::uint8_t kNrpnMsb = 99;
constexpr std::uint8_t kRpnLsb = 100;
constexpr std::uint8_t kRpnMsb = 101;
constexpr std::uint8_t kLocalControl = 122;
}  // namespace controller
