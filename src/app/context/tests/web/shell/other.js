window.otherRan = 1;
