// The program block.
#include "framework/forms.h"
#include "framework/program.h"
#include "server/proxy_script.h"
#include "updatemain.h"

int ProgramMain() {
  // Started by an updater to run the network's proxy script, not to update.
  if (http::StartedForProxyScript()) return http::AnswerProxyScript();
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  Application->CreateForm(Form1);
  Application->Run();
  return 0;
}
