#pragma once
// Key pairs the chat tests share: secrets of BIP-340 vectors 1 and 2 with their x-only keys.
#include <string_view>

namespace vistrel::plim::testing {

inline constexpr std::string_view secret = "b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef";
inline constexpr std::string_view pub = "dff1d77f2a671c5f36183726db2341be58feae1da2deced843240f7b502ba659";
inline constexpr std::string_view other_secret =
    "c90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b14e5c9";
inline constexpr std::string_view other_pub =
    "dd308afec5777e13121fa72b9cc1b7cc0139715309b086c960e18fd969774eb8";

}  // namespace vistrel::plim::testing
