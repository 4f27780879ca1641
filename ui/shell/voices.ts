// How a speech voice is named in the settings: shared by the settings dialog
// and the assistant's voice loop, so the dialog needs none of the loop.

export interface VoiceLike {
  voiceURI: string;
  name: string;
  lang: string;
}

// WebKitGTK's voices have an empty URI: a voice is known by its URI, else its name.
export function voiceId(voice: VoiceLike): string {
  return voice.voiceURI !== "" ? voice.voiceURI : voice.name;
}
