// The library's one exported symbol.
#include <new>

#include "Engine.h"

extern "C" __attribute__((visibility("default"))) nimbradl::NimbraEngine* NimbraDLCreateEngine() {
    return new (std::nothrow) nimbradl::Engine();
}
