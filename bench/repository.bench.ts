// Repository figures, each against a reference measured in the same run:
// - parsePrList of 1,000 pull requests against JSON.parse of the same text;
// - parseUnifiedDiff of a 1,500,000-character patch against splitting it into lines.
// Drawing a large diff in the real window is measured by bench/repository_draw.mjs.
// Figures, goals, modes and loads: bench/README.md.
import { cpus, totalmem } from "node:os";
import { test } from "vitest";
import { parsePrList } from "../ui/repository/gh";
import { parseUnifiedDiff } from "../ui/repository/reviewData";

const out = (line: string) => process.stdout.write(line + "\n");
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const time = (fn: () => void) => {
  const t = performance.now();
  fn();
  return performance.now() - t;
};
const runs = (fn: () => void, n = 15) => median(Array.from({ length: n }, () => time(fn)));

out(`machine: ${cpus()[0]?.model ?? "?"} × ${cpus().length}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB, node ${process.version}`);

export function prListText(n: number): string {
  return JSON.stringify(
    Array.from({ length: n }, (_, i) => ({
      number: i + 1,
      title: `Change number ${i + 1}`,
      headRefName: `agent/lane-${i + 1}`,
      baseRefName: "main",
      isDraft: i % 7 === 0,
      reviewDecision: i % 3 === 0 ? "APPROVED" : "",
      mergeStateStatus: "CLEAN",
      statusCheckRollup: [
        { __typename: "CheckRun", name: "build", status: "COMPLETED", conclusion: "SUCCESS", detailsUrl: "https://ci/1" },
        { __typename: "StatusContext", context: "lint", state: i % 5 === 0 ? "PENDING" : "SUCCESS", targetUrl: "https://ci/2" },
      ],
      url: `https://github.com/o/r/pull/${i + 1}`,
      isCrossRepository: false,
      headRepositoryOwner: { login: "octo" },
    })),
  );
}

export function patchText(chars: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let f = 0; size < chars; f++) {
    const lines = [`diff --git a/src/file${f}.ts b/src/file${f}.ts`, "index 1111111..2222222 100644", `--- a/src/file${f}.ts`, `+++ b/src/file${f}.ts`, "@@ -1,40 +1,40 @@"];
    for (let i = 0; i < 40; i++) lines.push(i % 4 === 0 ? `-const old${i} = ${i};` : i % 4 === 1 ? `+const new${i} = ${i};` : ` const same${i} = ${i};`);
    const text = lines.join("\n") + "\n";
    parts.push(text);
    size += text.length;
  }
  return parts.join("").slice(0, chars);
}

test("parsePrList and parseUnifiedDiff against their references", () => {
  const list = prListText(1000);
  const parse = runs(() => parsePrList(list));
  const ref = runs(() => JSON.parse(list));
  out(`parsePrList, 1,000 PRs (${list.length} chars): ${parse.toFixed(2)} ms; JSON.parse ${ref.toFixed(2)} ms; ratio ${(parse / ref).toFixed(2)}`);

  const patch = patchText(1_500_000);
  const diff = runs(() => parseUnifiedDiff(patch), 7);
  const split = runs(() => patch.split("\n"), 7);
  out(`parseUnifiedDiff, ${patch.length} chars: ${diff.toFixed(1)} ms; split into lines ${split.toFixed(1)} ms; ratio ${(diff / split).toFixed(1)}`);
});
