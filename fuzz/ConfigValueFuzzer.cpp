// The configuration as it reaches the program: the UILanguage text on its
// own, the same text as the value in a configuration file, and the input as
// a whole configuration file, read by the start-up's language choice.

#include "FuzzSupport.h"

#include "platform/ConfigStore.h"
#include "text/UILanguage.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace {

QTemporaryDir* Folder() {
    static QTemporaryDir* const folder = new QTemporaryDir;
    FUZZ_CHECK(folder->isValid());
    return folder;
}

// A fresh name every time: Qt keeps settings files it has read in a cache.
QString WriteFile(const QByteArray& contents) {
    static int counter = 0;
    const QString path = Folder()->filePath(QStringLiteral("c%1.conf").arg(++counter));
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly));
    FUZZ_CHECK(file.write(contents) == contents.size());
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    const auto value = ParseConfigDword(text);
    if (value) {
        // The number written out in decimal and in hex reads back the same.
        FUZZ_CHECK(ParseConfigDword(QString::number(*value)) == value);
        FUZZ_CHECK(ParseConfigDword(QStringLiteral("0x") + QString::number(*value, 16)) == value);
    }

    const QString user = WriteFile("[Config]\nUILanguage=" + bytes + "\n");
    const QString system = WriteFile(bytes);
    const LANGID before = 0x0409;
    CurrentUILanguage = before;
    ChooseUILanguage(ConfigFiles{user, {system}});
    const auto read = ReadConfigDword(ConfigFiles{user, {system}},
                                      QStringLiteral("Config/UILanguage"));
    if (read && *read != kNoUILanguageChosen)
        FUZZ_CHECK(CurrentUILanguage == static_cast<LANGID>(*read & 0xFFFF));
    else
        FUZZ_CHECK(CurrentUILanguage == before);
    QFile::remove(user);
    QFile::remove(system);
    return 0;
}
