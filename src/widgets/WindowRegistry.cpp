/*
 * Keeps at most one live widget per window identifier, made by a factory that must be set before
 * the first request. A request looks for a live widget, then needs both a declared scene and a
 * non-empty factory; the new widget is stored and announced before it is shown. Entries are
 * guarded pointers, so a window that deleted itself on closing reads as null and the next request
 * makes a fresh one.
 */
#include "widgets/WindowRegistry.h"

#include "platform/system/SystemLog.h"

namespace tessaly {

const std::vector<WindowRegistry::Scene>& WindowRegistry::scenes() {
    static const std::vector<Scene> all{
        {QStringLiteral("logs-window"), QStringLiteral("Logs"), {900, 520}},
        {QStringLiteral("file-info-window"), QStringLiteral("File Info"), {760, 620}},
        {QStringLiteral("segments-list-window"), QStringLiteral("Segments"), {520, 420}},
        {QStringLiteral("faces-window"), QStringLiteral("Faces"), {520, 480}},
        {QStringLiteral("audio-tracks-window"), QStringLiteral("Audio Tracks"), {620, 420}},
        {QStringLiteral("playlist-window"), QStringLiteral("Playlist"), {360, 480}},
        {QStringLiteral("help-window"), QStringLiteral("Help"), {720, 620}},
        {QStringLiteral("settings-window"), QStringLiteral("Settings"), {680, 600}},
    };
    return all;
}

const WindowRegistry::Scene* WindowRegistry::scene(const QString& identifier) {
    for (const Scene& candidate : scenes())
        if (candidate.identifier == identifier) return &candidate;
    return nullptr;
}

// A window that is already gone is a null pointer here, which delete ignores.
WindowRegistry::~WindowRegistry() {
    for (auto& [identifier, window] : windows_) delete window.data();
}

void WindowRegistry::setFactory(const QString& identifier, Factory factory) {
    factories_[identifier] = std::move(factory);
}

QWidget* WindowRegistry::window(const QString& identifier) const {
    const auto found = windows_.find(identifier);
    return found == windows_.end() ? nullptr : found->second.data();
}

QWidget* WindowRegistry::open(const QString& identifier) {
    QWidget* existing = window(identifier);
    if (!existing) {
        const Scene* declared = scene(identifier);
        const auto factory = factories_.find(identifier);
        // A factory alone is not enough, since title and size come from the scene: its identifier
        // must match one in scenes() exactly.
        if (!declared || factory == factories_.end() || !factory->second) {
            if (!reported_.contains(identifier)) {
                reported_.insert(identifier);
                SystemLog::info(QStringLiteral("Windows"),
                                QStringLiteral("No window can be opened yet for \"%1\"").arg(identifier));
            }
            return nullptr;
        }
        existing = factory->second();
        if (!existing) return nullptr;
        // Windows close for good; nothing of them is kept for the next launch.
        existing->setAttribute(Qt::WA_DeleteOnClose);
        existing->setWindowTitle(declared->title);
        existing->resize(declared->defaultSize);
        // Replaces the null entry a closed window left. Stored before the signal, so a slot that
        // calls window() finds it.
        windows_[identifier] = existing;
        Q_EMIT windowCreated(existing);
    }
    // show() would leave a minimized window minimized, while showNormal() would also undo
    // maximizing, so each has its case.
    if (existing->isMinimized())
        existing->showNormal();
    else
        existing->show();
    existing->raise();
    existing->activateWindow();
    return existing;
}

}  // namespace tessaly
