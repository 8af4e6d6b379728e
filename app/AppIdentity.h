// The desktop program's one reverse-DNS name (its web address, plumeria.example.org, read
// backwards): the session-bus name, the menu entry's file name (plus ".desktop"), the name Qt
// gives the window manager and the AppStream component id. Tests check that all four agree.
#pragma once

inline constexpr const char* kAppId = "org.example.plumeria";
// The object the running program serves on the session bus ("/" + the id with "/" for ".").
inline constexpr const char* kAppObjectPath = "/org/example/plumeria";
