// The string lookup by id with whatever the outside gives it: any id, any
// language (from the configuration), any locale name (from the
// environment), into a buffer of the promised size or larger.

#include "FuzzSupport.h"

#include "platform/UserLanguage.h"
#include "text/LocalizedStringLoader.h"
#include "text/UILanguage.h"

#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const std::uint32_t id = input.U32();
    const LANGID language = input.U16();
    const std::size_t capacity = kLocalizedStringBufferSize + input.U16() % 512;
    const std::vector<std::uint8_t> rest = input.Bytes(256);
    std::string locale(rest.begin(), rest.end());
    locale = locale.substr(0, locale.find('\0'));

    LanguageIdForLocale(locale);
    setenv("LC_ALL", locale.c_str(), 1);
    CurrentUILanguage = language;

    // A buffer of exactly this size, its unused part marked: nothing may be
    // written but the string and its terminator.
    constexpr char16_t kMark = u'\xFFFF';
    std::unique_ptr<char16_t[]> buffer(new char16_t[capacity]);
    std::fill_n(buffer.get(), capacity, kMark);
    const int count = LoadLocalizedString(id, buffer.get());
    FUZZ_CHECK(count >= 0 && count < kLocalizedStringBufferSize);
    const std::size_t used = count > 0 ? static_cast<std::size_t>(count) + 1 : 0;
    if (count > 0)
        FUZZ_CHECK(buffer[static_cast<std::size_t>(count)] == u'\0');
    for (std::size_t i = used; i < capacity; ++i)
        FUZZ_CHECK(buffer[i] == kMark);

    const auto text = LoadLocalizedText(id);
    FUZZ_CHECK(text.has_value() == (count > 0));
    if (text)
        FUZZ_CHECK(*text == QString::fromUtf16(buffer.get(), count));
    FindStringBlock(static_cast<std::uint16_t>(id));
    return 0;
}
