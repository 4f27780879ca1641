// Names the interface shows.
export const PRODUCT_NAME = "Vantrel Space";
export const CORVIN_NAME = "Corvin";
