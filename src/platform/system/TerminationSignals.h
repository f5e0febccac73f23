#pragma once

#include <QObject>
#include <initializer_list>

class QSocketNotifier;

namespace tessaly {

// Turns SIGTERM, SIGINT and SIGHUP into a main-thread signal. The handler
// itself only writes the signal's number into a socket pair (the one thing a
// handler may safely do); a QSocketNotifier on the other end reads it in the
// event loop and emits `received`. One instance at a time; destroying it
// restores the previous handlers.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    static constexpr std::initializer_list<int> kSignals = {15 /* SIGTERM */, 2 /* SIGINT */, 1 /* SIGHUP */};

Q_SIGNALS:
    void received(int signalNumber);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tessaly
