import { createRoot } from "react-dom/client";
import "./index.css";
import { BootPage } from "../shell/BootPage";

const root = document.getElementById("root");
if (root) createRoot(root).render(<BootPage />);
