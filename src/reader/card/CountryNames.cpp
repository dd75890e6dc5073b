#include "CountryNames.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace CountryNames {
namespace {

struct Entry {
    std::u16string_view code;
    std::u16string_view name;
};

// Sorted by code.
constexpr Entry kTable[] = {
#include "CountryNames.inc"
};

const Entry *find(const QString &code)
{
    const std::u16string_view key(reinterpret_cast<const char16_t *>(code.utf16()), size_t(code.size()));
    const auto it = std::lower_bound(std::begin(kTable), std::end(kTable), key,
                                     [](const Entry &e, std::u16string_view k) { return e.code < k; });
    return it != std::end(kTable) && it->code == key ? it : nullptr;
}

} // namespace

QString name(const QString &code)
{
    const Entry *e = find(code);
    return e ? QString::fromUtf16(e->name.data(), qsizetype(e->name.size())) : code;
}

bool contains(const QString &code)
{
    return find(code) != nullptr;
}

int count()
{
    return int(std::size(kTable));
}

} // namespace CountryNames
