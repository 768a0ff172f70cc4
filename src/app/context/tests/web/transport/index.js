window.moduleRan = 1;
export const name = "transport";
