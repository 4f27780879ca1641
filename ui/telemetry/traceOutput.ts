// The root span's output text: gathered, then written whole after a pause or
// once enough has come.
import { toBackendText } from "../shell/text";
import { FLUSH_DELAY_MS, write, type SessionRecord } from "./traceShared";

export function flushTranscript(rec: SessionRecord): Promise<void> {
  if (rec.flushTimer) clearTimeout(rec.flushTimer);
  rec.flushTimer = null;
  if (!rec.pending) return rec.flushChain;
  rec.recorded += rec.pending;
  rec.pending = "";
  // Each write sends the whole text as it stands when the write runs.
  rec.flushChain = rec.flushChain.then(async () => {
    await write("flush failed:", () => rec.client.from("spans").update({ outputs: { text: toBackendText(rec.recorded) } }).eq("id", rec.rootId));
  });
  return rec.flushChain;
}

export function scheduleFlush(rec: SessionRecord): void {
  if (rec.flushTimer || rec.closed) return;
  rec.flushTimer = setTimeout(() => void flushTranscript(rec), FLUSH_DELAY_MS);
}
