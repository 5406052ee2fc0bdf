// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Texts cross into the C library in the encoding of the locale the application set up
// (nl_langinfo(CODESET) after setlocale), the way the socket calls of old took them in the
// system code page. In the C locale that encoding is ASCII.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace net {

// The text in the locale's encoding, or nothing when one of its characters has no form there.
// Nothing is ever substituted: a lookup of a mangled name would answer for some other host.
std::optional<QByteArray> toLocaleEncoding(QStringView text);
// As toLocaleEncoding, and nothing for a text holding a NUL: the library would stop reading there
// and act on a shorter text than the one the user typed.
std::optional<QByteArray> toLocaleCString(QStringView text);
// The bytes read in the locale's encoding, or nothing when they are not valid there.
std::optional<QString> fromLocaleEncoding(QByteArrayView bytes);

// Fixed-width forms for the reply record's data area, which must keep its width whatever it
// holds: a character without a form in the locale's encoding becomes '?', a byte sequence
// without a meaning there becomes U+FFFD, and the result is cut or filled up with zeros to
// width. Characters round-trip position by position only where the encoding gives each one
// byte (ASCII always does, so the echoed payload does).
QByteArray toLocaleFixedWidth(QStringView text, qsizetype width);
QString fromLocaleFixedWidth(QByteArrayView bytes, qsizetype width);

} // namespace net
