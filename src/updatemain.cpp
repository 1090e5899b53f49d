#include "updatemain.h"

#include <string>

#include "archive/commit.h"
#include "download/download_stage.h"
#include "framework/classes.h"
#include "framework/dialogs.h"
#include "framework/sysutils.h"
#include "framework/winapi.h"
#include "host/host_application.h"
#include "install/update_archive.h"
#include "server/update_server.h"

TForm1* Form1 = nullptr;
bool ActivationDone = false;

namespace {

const String kLineBreak = L"\n\r";  // line feed, then carriage return

void ShowStatus(const String& text) { Form1->Label1->SetCaption(text); }

// Handles every waiting message. True when a close request was among them and
// the sequence stops at that pump: only before the installation has begun,
// which then runs to its end, closing countdown included.
bool PumpTakesClose() {
  Application->ProcessMessages();
  return Application->Terminated() && !Form1->InstallationBegun();
}

// Inside the installation stage, which runs to its end once begun.
void Pump() { Application->ProcessMessages(); }

void Pause(uint32_t milliseconds) { Winapi::Sleep(milliseconds); }

// The answer of both stages to any failure: no detail is shown or kept.
void ReportFailureAndClose() {
  ShowMessage(L"unbekannter Fehler :(");
  CloseWithCountdown();
}

bool Confirmed(const String& question) {
  return MessageDlgPosHelp(question, TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, 0, -1,
                           -1, L"") == mrOk;
}

// Shows "<text> (<seconds>)" and counts it down once a second to "<text> (0)",
// then closes the window; a close request taken at a pump ends it early.
void CloseAfterCountdown(const String& text, short seconds) {
  auto showCount = [&text](short count) { ShowStatus(text + L" (" + std::to_wstring(count) + L")"); };
  showCount(seconds);
  short counter = seconds;
  do {
    --counter;
    if (PumpTakesClose()) return;
    Pause(1000);
    showCount(counter);
  } while (counter != 0);
  Form1->Close();
}

// No newer version: the window closes without the closing countdown.
void CloseAfterNoNewVersion() { CloseAfterCountdown(L"Keine neue Version", 3); }

}  // namespace

TForm1::TForm1() : TForm(Form1Layout(), L"TForm1") {
  Label1 = std::make_unique<TLabel>(*this, Label1Layout());
  IdHTTP1 = std::make_unique<TIdHTTP>();
  AbUnZipper1 = std::make_unique<TAbUnZipper>();
  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnActivate = [this](TObject* sender) { FormActivate(sender); };
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(TObject*) {
  ActivationDone = false;
  Pause(1000);
}

void TForm1::FormActivate(TObject*) {
  if (ActivationDone) return;
  ActivationDone = true;

  const String installedVersion = ParamStr(1);
  if (installedVersion.empty()) {
    ShowStatus(L"Bitte über Quorbix! starten");
    if (PumpTakesClose()) return;
    Pause(2000);
    CloseWithCountdown();
    return;
  }

  // A commit cut short ends first, whatever the version check then says: the
  // Quorbix! that started this run may be its new quorbix.exe.
  RecoverIfNoOtherUpdater();
  // Failures from here to the comparison reach the application's error report.
  const String newestVersion = FetchNewestVersion(*IdHTTP1);
  const long double newest = StrToFloat(newestVersion);
  const long double installed = StrToFloat(installedVersion);
  if (installed >= newest) {
    CloseAfterNoNewVersion();
    return;
  }
  if (!Confirmed(UpdateConfirmationText(installedVersion, newestVersion))) {
    CloseWithCountdown();
    return;
  }
  DownloadAndInstall(newestVersion);
}

void TForm1::DownloadAndInstall(const String& newestVersion) {
  if (!DownloadStage(newestVersion)) return;
  if (!Confirmed(ClosingConfirmationText())) {
    staged_.reset();
    CloseWithCountdown();
    return;
  }
  InstallationStage();
}

bool TForm1::DownloadStage(const String& newestVersion) {
  try {
    ShowStatus(L"Lade neue Version");
    if (PumpTakesClose()) return false;
    const String directory = GetCurrentDir();
    // Before anything in the folder is touched; a second updater fails here.
    updateLock_ = install::UpdateLock::Acquire(directory);
    // A commit cut short that is still there (held off at the start of the
    // run, or cut meanwhile) ends before anything else happens.
    RecoverInstallation(directory);
    try {
      // The archive in update.zip, checked, and its files decoded, checked
      // and on the disk while Quorbix! still runs: a damaged entry or a full
      // disk ends the update here, before the host application is touched.
      staged_ = DownloadAndStageUpdate(*IdHTTP1, newestVersion, *AbUnZipper1, directory);
      AbUnZipper1->CloseArchive();
    } catch (...) {
      // A damaged archive stays held by the component after a failed opening.
      AbUnZipper1->CloseArchive();
      staged_.reset();
      // No part of an archive stays behind.
      EmptyUpdateArchive();
      throw;
    }
    return true;
  } catch (...) {
    ReportFailureAndClose();
    return false;
  }
}

void TForm1::InstallationStage() {
  installationBegun_ = true;
  try {
    ShowStatus(L"Schließe Quorbix!");
    // The staged files are checked and held while Quorbix! still runs:
    // the commit, while it is down, only renames.
    PrepareCommit(*staged_);
    StopProcessesByExeName(HostApplicationExeName);
    StopProcessesByExeName(HostApplicationExeName);
    StopProcessesByExeName(HostApplicationExeName);
    Pump();
    Pause(1000);
    ShowStatus(L"Entpacke neue Version");
    // Every file is the new one, or (on a failure) every file the old one.
    try {
      CommitUpdate(*staged_);
    } catch (const archive::CommitError& failure) {
      staged_.reset();
      // Undone wholly: the old installation runs again, as after an update.
      // Otherwise the journal stays and the next run ends the commit.
      if (failure.OldInstallation()) StartHostApplication(Handle());
      throw;
    } catch (...) {
      staged_.reset();
      throw;
    }
    staged_.reset();
    Pump();
    Pause(1000);
    ShowStatus(L"Starte Quorbix!");
    StartHostApplication(Handle());
    // The replaced files go once Quorbix! runs again, not while it is down.
    RemoveCommitLeftovers();
    Pump();
    Pause(1000);
    ShowStatus(L"Update erfolgreich");
    RemoveUpdateArchive();
    Pump();
    Pause(1000);
    CloseWithCountdown();
  } catch (...) {
    ReportFailureAndClose();
  }
}

String ClosingConfirmationText() { return L"Quorbix! muss geschlossen werden" + kLineBreak + L"OK?"; }

String UpdateConfirmationText(const String& installedVersion, const String& newestVersion) {
  return L"Ihre Version: " + installedVersion + kLineBreak + L"Aktuelle Version: " + newestVersion + kLineBreak +
         L"Updaten?";
}

void CloseWithCountdown() { CloseAfterCountdown(L"Schließe Anwendung", 2); }
