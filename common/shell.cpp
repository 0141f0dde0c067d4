#include "shell.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include "text_record.h"

namespace smear {

int shell_step(std::string_view command) {
  const std::string text(trim(command));
  // The commands get the default file-size signal, which the tool itself ignores.
  std::signal(SIGXFSZ, SIG_DFL);
  const int status = std::system(text.c_str());
  std::signal(SIGXFSZ, SIG_IGN);
  return status;
}

}  // namespace smear
