// The dataset-level error and the two conversions of engine errors.
#include "orxcomps_error.h"

#include "orxerror.h"

namespace halvo {

EORXError::EORXError(const std::exception& error) : dbfw::DatabaseError(error.what()) {
    if (const auto* engine = dynamic_cast<const EORXException*>(&error)) {
        code_ = engine->ErrorCode();
        message_ = engine->ErrorMessage();
        line_ = engine->ErrorLine();
        column_ = engine->ErrorColumn();
    } else if (const auto* converted = dynamic_cast<const EORXError*>(&error)) {
        code_ = converted->code_;
        message_ = converted->message_;
        line_ = converted->line_;
        column_ = converted->column_;
    } else {
        message_ = error.what();
    }
}

void RaiseConvertedError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const EORXAbortException&) {
        // Stands before the std::exception handler so that an abort is not wrapped as an ordinary
        // error.
        dbfw::RaiseAbort();
    } catch (const dbfw::Abort&) {
        throw;
    } catch (const EORXError&) {
        // A bare rethrow keeps the same object; a thrown non-exception matches no handler and
        // leaves unchanged.
        throw;
    } catch (const std::exception& e) {
        throw EORXError(e);
    }
}

void RaiseConvertedUnlessAbort(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const EORXAbortException&) {
        // Only this path returns to the caller.
        return;
    } catch (...) {
    }
    RaiseConvertedError(std::move(error));
}

}  // namespace halvo
