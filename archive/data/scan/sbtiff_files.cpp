// Document images written out as files: the stored TIFF re-encoded
// uncompressed, and the replacing write of a file.
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <vector>

#include "sbtiff.h"

namespace halvo {

std::string UncompressedTiff(std::string_view bytes) {
    if (bytes.empty()) throw ETiffError(kInputImageEmpty);
    const int count = TiffPageCount(bytes);
    std::vector<TsbPage> pages;
    pages.reserve(static_cast<std::size_t>(count));
    // Every page is decoded and held in memory before the first is written, so a page that cannot
    // be read throws before any output exists.
    for (int i = 0; i < count; ++i) pages.push_back(ReadTiffPage(bytes, i));
    std::string out;
    WriteTiffPages(out, pages, TsbTiffCompression::None);
    return out;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    QSaveFile file(QFile::decodeName(path.c_str()));
    // The chain stops at the first step that fails, so commit, the step that puts the temporary
    // file in place of the old one, runs only after a complete write. Without a commit QSaveFile
    // drops its temporary file.
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                             static_cast<qint64>(bytes.size()) &&
                         file.commit();
    if (!written) throw ETiffError("The file " + path + " cannot be written: " + file.errorString().toStdString());
}

}  // namespace halvo
