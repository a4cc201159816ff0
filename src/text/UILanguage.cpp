/*
 * Holds the LANGID that every text lookup reads and lets start-up replace it from the
 * configuration. The table maps the language chooser's rows to identifiers.
 */
#include "text/UILanguage.h"

#include "platform/ConfigStore.h"
#include "platform/Logging.h"
#include "platform/UserLanguage.h"

#include <QString>

LANGID CurrentUILanguage = GetUserDefaultLangID();

const UILanguageRow UILanguageTable[8] = {
    {u"English", 0x0409}, {u"Chinese", 0x0804}, {u"Russian", 0x0419},        {u"German", 0x0407},
    {u"French", 0x040C},  {u"Italian", 0x0410}, {u"Spanish(Spain)", 0x040A}, {u"Japanese", 0x0411},
};

void ChooseUILanguage(const ConfigFiles& files) {
    const auto value = ReadConfigDword(files, QStringLiteral("Config/UILanguage"));
    if (value && *value != kNoUILanguageChosen) {
        // Only the low 16 bits are kept: a stored 0x10407 becomes 0x0407.
        CurrentUILanguage = static_cast<LANGID>(*value & 0xFFFFu);
        qCDebug(lcApp, "UI language 0x%04X from the configuration", unsigned{CurrentUILanguage});
    } else {
        qCDebug(lcApp,
                "no UI language chosen in the configuration; the user's default 0x%04X stays",
                unsigned{CurrentUILanguage});
    }
}

void ChooseUILanguage() {
    ChooseUILanguage(DefaultConfigFiles());
}
