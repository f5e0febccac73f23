#pragma once

#include "platform/system/Observable.h"

#include <QObject>
#include <QPointer>

namespace tessaly {

class TrimViewModel;

// The application-wide holder of the view model of the main window that was
// last key or active; read by the auxiliary windows, the playlist window and
// the quit guard. Every assignment notifies, also of the same view model.
//
// The window owns its view model; the pointer here becomes null if the view
// model goes away before the window clears it.
class ActiveTrimWindowState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    AlwaysObservable<QPointer<TrimViewModel>> activeViewModel;

    // What a main window does when it goes away: clears the active view model
    // only when it is that window's own.
    void resignIfActive(const TrimViewModel* viewModel);
};

}  // namespace tessaly
