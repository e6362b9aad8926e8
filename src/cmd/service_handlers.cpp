#include "cmd/handlers.h"

namespace quarn::cmd {
namespace {

Status notYet() { return Fail("this command is not available yet"); }

}  // namespace

Status onetimeCreate(Env&, cli::Command&, const Args&) { return notYet(); }
Status onetimeList(Env&, cli::Command&, const Args&) { return notYet(); }
Status onetimeGet(Env&, cli::Command&, const Args&) { return notYet(); }
Status onetimeDelete(Env&, cli::Command&, const Args&) { return notYet(); }
Status recurringCreate(Env&, cli::Command&, const Args&) { return notYet(); }
Status recurringList(Env&, cli::Command&, const Args&) { return notYet(); }
Status recurringGet(Env&, cli::Command&, const Args&) { return notYet(); }
Status recurringDelete(Env&, cli::Command&, const Args&) { return notYet(); }
Status resultsList(Env&, cli::Command&, const Args&) { return notYet(); }
Status resultsGet(Env&, cli::Command&, const Args&) { return notYet(); }

}  // namespace quarn::cmd
