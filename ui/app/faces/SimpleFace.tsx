// The Simple face as the mode switch mounts it: for the whole signed-in
// session, so its going (at sign-out) ends the assistant's session too.
import { useEffect, type ComponentProps } from "react";
import { endAssistantSession } from "../../assistant/page";
import { SimpleModeScreen } from "./SimpleModeScreen";

export function SimpleFace(props: ComponentProps<typeof SimpleModeScreen>) {
  useEffect(() => () => endAssistantSession(), []);
  return <SimpleModeScreen {...props} />;
}
