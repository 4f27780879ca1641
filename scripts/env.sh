# Sourced by every script of the project: a Node.js that scripts/setup.sh
# fetched into the checkout comes first on PATH, for the build, the tests
# and the program's own runs of node.
_vantrel_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -x "$_vantrel_root/.tools/node/bin/node" ]; then
  case ":$PATH:" in
    *":$_vantrel_root/.tools/node/bin:"*) ;;
    *) export PATH="$_vantrel_root/.tools/node/bin:$PATH" ;;
  esac
fi
unset _vantrel_root
