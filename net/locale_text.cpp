// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/locale_text.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <optional>
#include <string>
#include <utility>

namespace net {
namespace {

enum class Direction { ToLocale, FromLocale };
enum class OnInvalid { Fail, Replace };

class Converter {
public:
    Converter(Direction direction, std::string codeset)
        : direction_(direction), codeset_(std::move(codeset)),
          handle_(direction == Direction::ToLocale ? iconv_open(codeset_.c_str(), "UTF-8")
                                                   : iconv_open("UTF-8", codeset_.c_str())) {}
    ~Converter() {
        if (valid())
            iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    const std::string& codeset() const { return codeset_; }

    std::optional<QByteArray> convert(QByteArrayView input, OnInvalid onInvalid) {
        iconv(handle_, nullptr, nullptr, nullptr, nullptr); // from the initial state, whatever came before
        QByteArray output;
        output.resize(input.size() * 4 + 16);
        // iconv's prototype wants a non-const input pointer but never writes through it.
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = static_cast<std::size_t>(input.size());
        std::size_t written = 0;
        bool flushing = false;
        for (;;) {
            char* out = output.data() + written;
            std::size_t outLeft = static_cast<std::size_t>(output.size()) - written;
            // The final call without input writes whatever a stateful encoding still owes.
            const std::size_t result = flushing ? iconv(handle_, nullptr, nullptr, &out, &outLeft)
                                                : iconv(handle_, &in, &inLeft, &out, &outLeft);
            written = static_cast<std::size_t>(out - output.data());
            if (result != static_cast<std::size_t>(-1)) {
                if (flushing)
                    break;
                flushing = true;
                continue;
            }
            if (errno == E2BIG) {
                output.resize(output.size() * 2);
                continue;
            }
            // EILSEQ, or EINVAL for a sequence cut off at the end of the input.
            if (onInvalid == OnInvalid::Fail)
                return std::nullopt;
            const QByteArrayView replacement =
                direction_ == Direction::ToLocale ? QByteArrayView("?") : QByteArrayView("\xEF\xBF\xBD");
            if (static_cast<std::size_t>(output.size()) - written <
                static_cast<std::size_t>(replacement.size()))
                output.resize(output.size() * 2);
            std::copy(replacement.begin(), replacement.end(), output.data() + written);
            written += static_cast<std::size_t>(replacement.size());
            const std::size_t skip = std::min(inLeft, unusableLength(static_cast<unsigned char>(*in)));
            in += skip;
            inLeft -= skip;
            iconv(handle_, nullptr, nullptr, nullptr, nullptr); // forget any half-read state
        }
        output.resize(static_cast<qsizetype>(written));
        return output;
    }

private:
    // How much input one replacement stands for: a whole UTF-8 sequence on the way to the
    // locale (our own input is well-formed), a single byte on the way back.
    std::size_t unusableLength(unsigned char lead) const {
        if (direction_ == Direction::FromLocale || lead < 0xC0)
            return 1;
        if (lead < 0xE0)
            return 2;
        if (lead < 0xF0)
            return 3;
        return 4;
    }

    Direction direction_;
    std::string codeset_;
    iconv_t handle_;
};

// The converter for the locale's encoding as it is now, one for each thread and direction: opening
// one looks the encoding's modules up, which every echo and lookup would pay for otherwise. A
// thread that changes its locale gets a new one.
Converter& converter(Direction direction) {
    thread_local std::optional<Converter> toLocale;
    thread_local std::optional<Converter> fromLocale;
    std::optional<Converter>& kept = direction == Direction::ToLocale ? toLocale : fromLocale;
    const char* codeset = nl_langinfo(CODESET);
    if (!kept || kept->codeset() != codeset)
        kept.emplace(direction, codeset);
    return *kept;
}

} // namespace

std::optional<QByteArray> toLocaleEncoding(QStringView text) {
    // A lone surrogate would reach the library as whatever toUtf8 makes of it.
    if (!text.isValidUtf16())
        return std::nullopt;
    Converter& converter = net::converter(Direction::ToLocale);
    if (!converter.valid())
        return std::nullopt;
    return converter.convert(text.toUtf8(), OnInvalid::Fail);
}

std::optional<QByteArray> toLocaleCString(QStringView text) {
    if (text.contains(QChar(0)))
        return std::nullopt;
    return toLocaleEncoding(text);
}

std::optional<QString> fromLocaleEncoding(QByteArrayView bytes) {
    Converter& converter = net::converter(Direction::FromLocale);
    if (!converter.valid())
        return std::nullopt;
    const auto utf8 = converter.convert(bytes, OnInvalid::Fail);
    if (!utf8)
        return std::nullopt;
    return QString::fromUtf8(*utf8);
}

QByteArray toLocaleFixedWidth(QStringView text, qsizetype width) {
    Converter& converter = net::converter(Direction::ToLocale);
    QByteArray bytes;
    if (converter.valid())
        bytes = converter.convert(text.toUtf8(), OnInvalid::Replace).value_or(QByteArray());
    bytes.resize(width, '\0');
    return bytes;
}

QString fromLocaleFixedWidth(QByteArrayView bytes, qsizetype width) {
    Converter& converter = net::converter(Direction::FromLocale);
    QString text;
    if (converter.valid())
        text = QString::fromUtf8(converter.convert(bytes, OnInvalid::Replace).value_or(QByteArray()));
    text.resize(width, QChar(0));
    // Cutting may have split a surrogate pair; half a character is no character.
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.back() = QChar(QChar::ReplacementCharacter);
    return text;
}

} // namespace net
