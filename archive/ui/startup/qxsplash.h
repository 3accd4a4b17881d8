// The splash window, shown at start-up and again as the about box: a white
// panel with the product picture, the application's title, "Version 3.1",
// "Build 20" and the product's web address as a link (opened through
// QDesktopServices). A click on the panel or the picture closes the window.
#pragma once

#include <QDialog>

class QLabel;

namespace halvo {

inline constexpr char kProductWebAddress[] = "https://halvo.example/document-archive";
inline constexpr char kSplashVersion[] = "Version 3.1";
inline constexpr int kSplashBuild = 20;

// The start-up splash: no border, stays on top, 422 by 273 pixels, filled
// by PrepareSplash.
class TFormQxSplash : public QDialog {
    Q_OBJECT

public:
    explicit TFormQxSplash(QWidget* parent = nullptr);
};

// Fills the window (a TFormQxSplash or the main window's about dialog):
// Panel1 with imDocArch, Label1, lblVersion, lblminorversion and
// lblWebAddress.
void PrepareSplash(QWidget* splash);

// Registers the splash for start-up and the about box, and the System
// Settings and Company Information forms, with the main window.
void InstallSystemForms();

}  // namespace halvo
