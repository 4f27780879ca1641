// Drag events over a cell that will take the drop itself: the panel around
// it then shows no spawn overlay of its own.
import type { DragEvent } from "react";

const claimed = new WeakSet<Event>();
export const claimForCell = (e: DragEvent) => void claimed.add(e.nativeEvent);
export const claimedByCell = (e: DragEvent) => claimed.has(e.nativeEvent);
