# Sourced by every script of the project: a Node.js that scripts/setup.sh
# fetched into the checkout comes first on PATH, for the build, the tests
# and the program's own runs of node.
_vantrel_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -x "$_vantrel_root/.tools/node/bin/node" ]; then
  case ":$PATH:" in
    *":$_vantrel_root/.tools/node/bin:"*) ;;
    *) export PATH="$_vantrel_root/.tools/node/bin:$PATH" ;;
  esac
  # It trusts the certificates the system trusts, as Debian's own Node.js
  # does (a network whose proxy has a CA of its own in /etc/ssl).
  if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f /etc/ssl/certs/ca-certificates.crt ]; then
    export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
  fi
fi
unset _vantrel_root
