// The flood worker: one headless emulator for one terminal cell.
import "./floodWorkerScope";
import { createFloodEngine, type ToEngine } from "./floodEngine";

const scope = self as unknown as {
  postMessage(message: unknown): void;
  onmessage: ((e: MessageEvent<ToEngine>) => void) | null;
};
const engine = createFloodEngine((message) => scope.postMessage(message));
scope.onmessage = (e) => engine.receive(e.data);
