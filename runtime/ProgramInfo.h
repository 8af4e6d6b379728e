// What both programs say about themselves after their version line.
#pragma once

// The combined work links FFmpeg as Debian builds it (GPL-2.0-or-later) and Qt 6
// (LGPL-3.0-only); GPL-3.0-or-later is the licence compatible with both.
inline constexpr const char* kLicenceNotice =
    "Copyright (C) 2026 the Plumeria developers.\n"
    "License GPL-3.0-or-later: GNU GPL version 3 or later <https://www.gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
