#pragma once

#include "text/UILanguage.h"

// Puts CurrentUILanguage back as it was before the test.
class ScopedUILanguage {
public:
    ScopedUILanguage() : saved_(CurrentUILanguage) {}
    ScopedUILanguage(const ScopedUILanguage&) = delete;
    ScopedUILanguage& operator=(const ScopedUILanguage&) = delete;
    ~ScopedUILanguage() { CurrentUILanguage = saved_; }

private:
    LANGID saved_;
};
