window.okRan = (window.okRan || 0) + 1;
