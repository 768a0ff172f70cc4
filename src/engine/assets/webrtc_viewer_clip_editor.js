// Trimming a clip before it is saved.
export {};
