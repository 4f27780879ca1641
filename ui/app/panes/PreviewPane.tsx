export { PreviewPanel as PreviewPane } from "../../repository/PreviewPanel";
