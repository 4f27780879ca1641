// Imported first by the entry, so these host reads start before React and
// the interface are evaluated.
import { startBootReads } from "../shell/bootReads";

startBootReads();
