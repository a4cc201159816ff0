#include "platform/ConfigStore.h"

#include "platform/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

namespace {

const QString kConfigFileInDirectory = QStringLiteral("/Quillet/Quillet.conf");

bool IsAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool IsAsciiHexDigit(QChar c) {
    return IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

std::optional<std::uint32_t> ReadFileDword(const QString& path, const QString& key) {
    if (!QFileInfo::exists(path)) {
        qCDebug(lcApp) << "configuration file" << path << "not present";
        return std::nullopt;
    }
    // QSettings writes only what was set; nothing is set here.
    const QSettings settings(path, QSettings::IniFormat);
    // A file with a damaged line still gives the values around it. Qt
    // reports that FormatError only to the first reader of a file (later
    // ones get its cached contents), so it cannot decide anything.
    if (settings.status() == QSettings::AccessError) {
        qCDebug(lcApp) << "configuration file" << path << "unreadable";
        return std::nullopt;
    }
    const QVariant value = settings.value(key);
    // A value with commas reads as a list: not a number either.
    if (value.typeId() != QMetaType::QString) {
        qCDebug(lcApp) << "configuration file" << path << "has no usable" << key;
        return std::nullopt;
    }
    const auto number = ParseConfigDword(value.toString());
    qCDebug(lcApp) << "configuration file" << path << key << "=" << value.toString()
                   << (number ? "read" : "is not a number");
    return number;
}

} // namespace

ConfigFiles DefaultConfigFiles() {
    // The user's root comes first; Qt 6.4 passes relative and empty entries
    // through, which the XDG rules say to ignore.
    const QStringList roots =
        QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    ConfigFiles files;
    const QString userRoot = roots.value(0);
    files.userFile = QDir::cleanPath((QDir::isAbsolutePath(userRoot)
                                          ? userRoot
                                          : QDir::homePath() + QStringLiteral("/.config")) +
                                     kConfigFileInDirectory);
    for (qsizetype i = 1; i < roots.size(); ++i) {
        if (QDir::isAbsolutePath(roots[i]))
            files.systemFiles << QDir::cleanPath(roots[i] + kConfigFileInDirectory);
    }
    if (files.systemFiles.isEmpty())
        files.systemFiles << QStringLiteral("/etc/xdg") + kConfigFileInDirectory;
    return files;
}

std::optional<std::uint32_t> ParseConfigDword(const QString& text) {
    const QString trimmed = text.trimmed();
    const bool hex = trimmed.startsWith(u"0x", Qt::CaseInsensitive);
    const QStringView digits = QStringView(trimmed).mid(hex ? 2 : 0);
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    for (QChar c : digits) {
        if (!(hex ? IsAsciiHexDigit(c) : IsAsciiDigit(c))) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, hex ? 16 : 10);
    if (!ok || value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> ReadConfigDword(const ConfigFiles& files, const QString& key) {
    if (auto value = ReadFileDword(files.userFile, key)) {
        return value;
    }
    for (const QString& path : files.systemFiles) {
        if (auto value = ReadFileDword(path, key)) {
            return value;
        }
    }
    return std::nullopt;
}
