#include "foundation/llLocalizerApiUnit.h"

#include <mutex>
#include <utility>

IllLocaliser::~IllLocaliser() = default;

namespace {

struct Installed
{
    std::shared_ptr<IllLocaliser> localiser;
    QString language;
};

struct Slot
{
    std::mutex lock;
    std::shared_ptr<const Installed> current;
};

// Allocated once and never destroyed, so a thread translating during process exit finds it intact.
Slot &slot()
{
    static Slot *s = new Slot;
    return *s;
}

std::shared_ptr<const Installed> current()
{
    Slot &s = slot();
    std::lock_guard guard(s.lock);
    return s.current;
}

} // namespace

QString Translate(const QString &s)
{
    if (s.isEmpty())
        return s;
    const auto installed = current();
    if (!installed || !installed->localiser)
        return s;
    QString text = installed->localiser->Translate(s);
    return text.isEmpty() ? s : text;
}

void SetLocalizer(std::shared_ptr<IllLocaliser> localiser, const QString &language)
{
    auto next = std::make_shared<const Installed>(Installed{std::move(localiser), language});
    std::shared_ptr<const Installed> previous;
    {
        Slot &s = slot();
        std::lock_guard guard(s.lock);
        previous = std::exchange(s.current, std::move(next));
    }
    // The previous localizer is released here, outside the lock (or by the last thread still using it).
}

QString GetLocalizerLanguage()
{
    const auto installed = current();
    return installed ? installed->language : QString();
}

void ClearLocalizer()
{
    SetLocalizer(nullptr, QString());
}
