window.appRan = 1;
