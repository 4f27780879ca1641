// Output a hostile file could hold: each sequence costs the emulator a count
// or a payload the program chose.
const big = (n: number) => "A".repeat(n);
export const HOSTILE: [string, string][] = [
  ["a repeat a trillion times", "x\x1b[999999999999b"],
  ["a repeat at the largest count", "x\x1b[2147483647b"],
  ["a scroll up by two billion", "\x1b[2000000000S"],
  ["a scroll down by two billion", "\x1b[2000000000T"],
  ["two billion tabs forward", "\x1b[2000000000I"],
  ["two billion tabs back", "\x1b[2000000000Z"],
  ["a 3 MB window title", `\x1b]0;${big(3_000_000)}\x07`],
  ["a 2 MB DCS", `\x1bP${big(2_000_000)}\x1b\\`],
  ["a CSI with 100,000 parameters", `\x1b[${Array(100_000).fill("1").join(";")}m`],
  ["OSC 52 and OSC 8 links", `\x1b]52;c;${btoa("rm -rf ~\n")}\x07\x1b]8;;javascript:alert(1)\x07js\x1b]8;;\x07\x1b]8;;file:///etc/passwd\x07f\x1b]8;;\x07`],
  ["DECRQSS, XTGETTCAP and colour queries", "\x1bP$qm\x1b\\\x1bP$qr\x1b\\\x1bP+q544e\x1b\\\x1b]10;?\x07\x1b]11;?\x07\x1b]4;1;?\x07"],
  ["a window resize to 9999 by 9999", "\x1b[8;9999;9999t"],
  ["a huge scroll region", "\x1b[1;999999999r\x1b[999999999;1H"],
  ["lone surrogates", "\ud800x\udc00y\udbff"],
];

