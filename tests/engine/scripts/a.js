(window.order9 = window.order9 || []).push('a');
