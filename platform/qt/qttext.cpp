// The 1252 <-> QString boundary through the platform codec: QString's UTF-16
// goes to UTF-8 and from there through the codec's own table.
#include "qttext.h"

#include <QByteArray>
#include <QList>

#include "cp1252.h"

namespace halvo {

QString TextToQString(std::string_view text) {
    const std::string utf8 = platform::Cp1252ToUtf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::optional<std::string> QStringToText(const QString& text) {
    // toUtf8 turns a lone surrogate into U+FFFD, which 1252 cannot store.
    const QByteArray utf8 = text.toUtf8();
    return platform::Utf8ToCp1252(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

char32_t FirstUnstorableCodePoint(const QString& text) {
    for (const char32_t point : text.toUcs4()) {
        const QString one = QString::fromUcs4(&point, 1);
        if (!QStringToText(one)) return point;
    }
    return 0;
}

}  // namespace halvo
