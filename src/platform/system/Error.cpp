#include "platform/system/Error.h"

#include <QUnhandledException>

namespace tessaly {

ErrorReport describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return {true, {}};
    } catch (const QUnhandledException& wrapped) {
        // A future run by Qt carries an exception of another type inside.
        if (wrapped.exception()) return describeError(wrapped.exception());
        return {false, QStringLiteral("An unknown error occurred.")};
    } catch (const std::exception& e) {
        return {false, QString::fromUtf8(e.what())};
    } catch (...) {
        return {false, QStringLiteral("An unknown error occurred.")};
    }
}

}  // namespace tessaly
