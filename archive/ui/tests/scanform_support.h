// What the tests that drive the scan form share.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "sbscanandsearch.h"

namespace halvo::testing {

// Clicks the form's Close once no scan or import runs in it: while one
// runs the form takes no Close (a step of a modal script may come while
// the accepted pages are being stored).
inline void CloseWhenIdle(TformSbScanAndSearch& form) {
    if (!form.Busy()) {
        form.btnClose->click();
        return;
    }
    QPointer<TformSbScanAndSearch> later(&form);
    QTimer::singleShot(10, [later] {
        if (!later.isNull()) CloseWhenIdle(*later);
    });
}

}  // namespace halvo::testing
