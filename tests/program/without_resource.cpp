// Loaded before the program (LD_PRELOAD), this leaves one of the program's built-in resources
// out, as a build that lost it would: the resource named by TAVERLIN_TEST_WITHOUT_RESOURCE (for
// example ":/forms/TFORMABOUT") goes again as soon as the program has registered the resource
// tree that brought it.

#include <QFile>
#include <QString>
#include <cstdlib>
#include <dlfcn.h>

bool qUnregisterResourceData(int, const unsigned char*, const unsigned char*, const unsigned char*);

bool qRegisterResourceData(int Version, const unsigned char* Tree, const unsigned char* Names,
                           const unsigned char* Data)
{
    using Register =
        bool (*)(int, const unsigned char*, const unsigned char*, const unsigned char*);
    static const auto Real = reinterpret_cast<Register>(
        ::dlvsym(RTLD_NEXT, "_Z21qRegisterResourceDataiPKhS0_S0_", "Qt_5"));
    const char* Left = std::getenv("TAVERLIN_TEST_WITHOUT_RESOURCE");
    const QString Name = Left != nullptr ? QString::fromUtf8(Left) : QString();
    const bool ThereBefore = !Name.isEmpty() && QFile::exists(Name);
    const bool Registered = Real(Version, Tree, Names, Data);
    if (Registered && !Name.isEmpty() && !ThereBefore && QFile::exists(Name))
        qUnregisterResourceData(Version, Tree, Names, Data);
    return Registered;
}
