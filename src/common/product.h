#pragma once

// Product identity: shown in version information and used to name the per-user
// configuration folder and the single-instance guard.
namespace daystack::product {

inline constexpr const char* name = "Daystack";
inline constexpr const char* version = "0.1.0";
inline constexpr const char* identifier = "com.tidewell.app";
inline constexpr const char* company = "tidewell";
// How the desktop names the program to its user, and the icon installed for it.
inline constexpr const char* display_name = "데이스택";
inline constexpr const char* icon_name = "daystack";

}  // namespace daystack::product
