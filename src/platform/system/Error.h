#pragma once

#include <QString>
#include <exception>
#include <stdexcept>
#include <string>

namespace tessaly {

// What went wrong, in the broad terms a caller may branch on; the text says
// the rest.
enum class ErrorKind { failed, cancelled, unsupported, invalidInput, unreadable, insufficientSpace };

// The base of every error the program raises: `what()` and `text()` hold the
// text the user sees, `errorKind()` its broad kind. Subclasses keep their own
// finer kinds.
class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const QString& text) : Error(kind, text.toStdString()) {}
    Error(ErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Error(ErrorKind kind, const char* text) : Error(kind, std::string(text)) {}

    ErrorKind errorKind() const { return kind_; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    ErrorKind kind_;
};

// Thrown when work stops because its stop token was triggered: the one form
// of cancellation. A cancelled operation ends with this, never with a
// partial result.
struct CancelledError : Error {
    CancelledError() : Error(ErrorKind::cancelled, "cancelled") {}
};

// How failed work ended: cancelled, or an error with its user-facing text.
struct ErrorReport {
    bool cancelled = false;
    QString message;
};

// Reads a caught exception: CancelledError (also inside a future's wrapper)
// is a cancellation; any other exception gives its text, an exception that
// is no std::exception "An unknown error occurred.".
ErrorReport describeError(const std::exception_ptr& error);

}  // namespace tessaly
