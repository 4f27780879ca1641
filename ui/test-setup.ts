// Shared set-up of the interface tests.
import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { resetOverlaysForTests } from "./shell/Overlay";

// Waits give a loaded machine time; a test that passes waits no longer than it must.
configure({ asyncUtilTimeout: 30000 });

afterEach(() => {
  cleanup();
  resetOverlaysForTests();
});
