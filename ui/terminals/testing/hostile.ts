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
  // What one cell, line or sequence holds: the emulator's cost grew with it.
  ["30,000 combining marks on one cell", `a${"\u0301".repeat(30_000)}\r\n`],
  ["a chain of 50,000 joined emoji", `👨${"\u200d👩\u200d👧".repeat(25_000)}\r\n`],
  ["100,000 links", Array.from({ length: 10_000 }, (_, i) => Array.from({ length: 10 }, (_, k) => `\x1b]8;;https://example.com/${i}/${k}\x07L\x1b]8;;\x07`).join(" ")).join("\r\n")],
  ["a line of 100,000 wide characters", "界".repeat(100_000)],
  ["a 2 MB line without a newline", "0123456789".repeat(200_000)],
  ["a long line in the alternate screen", `\x1b[?1049h${"alternate ".repeat(100_000)}\x1b[?1049l`],
];

