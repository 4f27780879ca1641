#include "process_start.hpp"
#include "run.hpp"

namespace {

// The executable's pre-initialisers run before any library's initialiser
// (GLib, GTK, WebKit): the command line is copied and wiped there, so a
// sign-in link can be read from /proc only while the program is loaded.
void take_arguments_first(int argc, char** argv, char**) { vantrel::app::take_arguments(argc, argv); }
__attribute__((section(".preinit_array"), used)) void (*const take_arguments_early)(int, char**, char**) =
    take_arguments_first;

}  // namespace

int main(int argc, char** argv) { return vantrel::app::run(vantrel::app::take_arguments(argc, argv)); }
