#pragma once

#include "platform/com.h"

// The factory of a built-in class (media graph parts, the system device
// enumerator); empty for a class we do not have. CoCreateInstance falls back
// to it when no override is in place.
ComClassFactory BuiltinComClassFactory(REFCLSID clsid);
