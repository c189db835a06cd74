import './styles/index.css';
import { startPage } from './shell/bootstrap';

startPage(document.getElementById('root')!);
