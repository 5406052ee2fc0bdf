// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Field-by-field equality of two reply records, for the checks that a call left one untouched.
#include "net/Module1.h"

inline bool sameRecord(const Module1::EchoReply& a, const Module1::EchoReply& b) {
    return a.Address == b.Address && a.Status == b.Status && a.RoundTripTime == b.RoundTripTime &&
           a.DataSize == b.DataSize && a.Reserved == b.Reserved && a.Data == b.Data && a.Ttl == b.Ttl &&
           a.Tos == b.Tos && a.Flags == b.Flags && a.OptionsSize == b.OptionsSize &&
           a.OptionsData == b.OptionsData && a.DataArea == b.DataArea;
}
