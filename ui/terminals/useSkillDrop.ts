// A skill dropped on a running terminal is pasted into its program.
import { useEffect, useRef, useState, type DragEvent, type MutableRefObject, type RefObject } from "react";
import { readSpawnDragData, SKILL_INJECT_DRAG_TYPE, SPAWN_DRAG_TYPE } from "../shell/events";
import { bracketedPaste } from "./paste";
import { claimForCell } from "./dropClaim";
import type { Emulator } from "./emulator";
import { writePty } from "./pty";
import type { TerminalStatus } from "./cellTypes";

export const INJECTED_NOTICE_MS = 2400;

export function useSkillDrop(
  rootRef: RefObject<HTMLDivElement | null>,
  statusRef: MutableRefObject<TerminalStatus>,
  ptyIdRef: MutableRefObject<string | null>,
  emulatorRef: MutableRefObject<Emulator | null>,
) {
  const [skillHover, setSkillHover] = useState(false);
  const [injected, setInjected] = useState<string | null>(null);
  const injectedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (injectedTimer.current) clearTimeout(injectedTimer.current);
    },
    [],
  );

  // Offered only where the drop will type the skill: a running session whose
  // program reads pastes as pastes, and a drag that carries text to inject.
  // Anything else (a mission, an agent, bracketed paste off) opens a tab.
  const willInject = (e: DragEvent) => {
    const types = [...e.dataTransfer.types];
    return (
      statusRef.current === "running" &&
      ptyIdRef.current !== null &&
      types.includes(SPAWN_DRAG_TYPE) &&
      types.includes(SKILL_INJECT_DRAG_TYPE) &&
      !!emulatorRef.current?.bracketedPasteMode()
    );
  };

  const onDragOver = (e: DragEvent<HTMLDivElement>) => {
    if (!willInject(e)) {
      setSkillHover(false);
      return;
    }
    claimForCell(e);
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    setSkillHover(true);
  };

  const onDragLeave = (e: DragEvent<HTMLDivElement>) => {
    const to = e.relatedTarget;
    if (to instanceof Node && rootRef.current?.contains(to)) return;
    setSkillHover(false);
  };

  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    setSkillHover(false);
    const raw = e.dataTransfer.getData(SPAWN_DRAG_TYPE);
    if (!raw) return;
    const spec = readSpawnDragData(raw);
    if (!spec || spec.source !== "skill" || typeof spec.injectText !== "string" || spec.injectText === "") return;
    const id = ptyIdRef.current;
    const emulator = emulatorRef.current;
    // Only a program that reads pastes as pastes gets the text; else the panel opens a tab from it.
    if (!id || !emulator || !emulator.bracketedPasteMode()) return;
    e.preventDefault();
    e.stopPropagation();
    const label = typeof spec.label === "string" && spec.label !== "" ? spec.label : "skill";
    writePty(id, bracketedPaste(spec.injectText)).then(
      () => {
        if (injectedTimer.current) clearTimeout(injectedTimer.current);
        setInjected(label);
        injectedTimer.current = setTimeout(() => setInjected(null), INJECTED_NOTICE_MS);
      },
      (err) => console.warn("[terminal-cell] inject failed:", err),
    );
  };

  return { skillHover, injected, onDragOver, onDragLeave, onDrop };
}
